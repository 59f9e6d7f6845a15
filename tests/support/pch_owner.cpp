// The owner of the tests' precompiled header (tests/support/CMakeLists.txt); it runs nothing.
int main() { return 0; }
