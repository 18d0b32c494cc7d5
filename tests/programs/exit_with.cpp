// A stand-in for an installer program in end-to-end tests: ends with the exit
// code its first argument gives in decimal (0 without one). Codes above
// INT_MAX, as Windows reports a crash (3221225477), go through as the same
// 32 bits.
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc < 2) return 0;
  return static_cast<int>(std::strtoul(argv[1], nullptr, 10));
}
