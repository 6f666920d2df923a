// Placeholder start-up module; the shell's start-up is being written.
int main() { return 0; }
