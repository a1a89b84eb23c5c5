#include <cstdio>
int main() { std::puts("Ostinova 3"); return 0; }
