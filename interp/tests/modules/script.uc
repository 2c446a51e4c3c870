print("[script]"); return { value: global.given, path: sourcepath(0, true) };
