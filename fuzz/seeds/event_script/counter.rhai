if event.kind == "start" { state.count = 0; state.seen = []; }
if event.kind == "tick" && state.count < 3 { emit(1, 291, "AB", false, false); state.count += 1; }
if event.kind == "frame" {
  let d = event.frame.data;
  state.seen.push(len(d));
  for i in 0..len(d) { if d[i] > 0x7F { emit(2, 0x18FEF100, "01 02 03", true, false); } }
  let m = #{a: [1, 2.5, "x"], "b c": ()};
  state.last = m["b c"] == () && "ab".len() >= 2;
}
