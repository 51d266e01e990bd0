// The program that builds the test programs' shared precompiled header: the header is made
// with this target's flags, which are the test programs' own.  It runs no test.
int main() { return 0; }
