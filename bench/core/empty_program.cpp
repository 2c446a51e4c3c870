// What starting a program costs when it loads nothing but the C library.
int main() {}
