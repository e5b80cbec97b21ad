#include <cstdio>

int main() {
    std::puts("moravel: not built yet");
    return 1;
}
