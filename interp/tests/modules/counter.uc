print("[counter]");

export let count = 0;
export function bump() { return ++count; }

const hidden = "renamed";
export { hidden as "a name" };
export default "the default";
