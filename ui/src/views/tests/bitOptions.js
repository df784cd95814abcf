// The bit-option panel of the simulation view, which the probe step reuses on its own timing.
// Looked up rather than imported, so the plan editor builds whether or not that panel is there.
const found = import.meta.glob('../simulation/BitOptions.vue', { eager: true })
export const bitOptions = Object.values(found)[0]?.default ?? null
