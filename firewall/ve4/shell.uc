// Passing text through the shell.

export function shell_quote(text) {
    return `'${replace(text, "'", "'\\''")}'`;
}
