print("[user]");
export const early = 1;

import { bump } from "../counter.uc";

export function twice() { bump(); bump(); }
