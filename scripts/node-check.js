// Whether the running Node.js is inside the range that ui/package.json declares under
// engines.node (terms "^X.Y.Z" and ">=X.Y.Z" joined by "||"). Prints the range; exits 1 when
// the version is outside it, 2 when the range cannot be read.
// Plain ES5 on purpose: it has to run on the old Node.js builds that it turns away.
//   node scripts/node-check.js ui/package.json
var fs = require('fs');

function parts(text) {
  return text.replace(/^v/, '').split('.').map(Number);
}

function compare(a, b) {
  for (var i = 0; i < 3; i++) {
    if ((a[i] || 0) !== (b[i] || 0)) return (a[i] || 0) < (b[i] || 0) ? -1 : 1;
  }
  return 0;
}

function accepts(term, have) {
  var m = /^(\^|>=)\s*(\d+(?:\.\d+){0,2})$/.exec(term.trim());
  if (!m) return null;
  var want = parts(m[2]);
  if (compare(have, want) < 0) return false;
  return m[1] === '>=' || have[0] === want[0];
}

var range;
try {
  range = JSON.parse(fs.readFileSync(process.argv[2], 'utf8')).engines.node;
} catch (e) {
  range = null;
}
if (typeof range !== 'string') {
  console.log('(no engines.node in ' + process.argv[2] + ')');
  process.exit(2);
}
console.log(range);
var have = parts(process.versions.node);
var verdicts = range.split('||').map(function (term) { return accepts(term, have); });
if (verdicts.indexOf(null) >= 0) process.exit(2);
process.exit(verdicts.indexOf(true) >= 0 ? 0 : 1);
