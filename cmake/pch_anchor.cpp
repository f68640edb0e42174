// The one source of the targets that only build a shared precompiled header.
int main() { return 0; }
