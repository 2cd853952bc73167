// Placeholder; replaced by the database generator.
int main() { return 0; }
