// A program with the stack protector's failure handler linked in (libssp's
// checked strcpy brings it) but no canary in its own code: what a check of
// the handler's message alone would pass.
#include <cstdio>
#include <cstring>

int main(int argc, char **argv) {
  char buffer[16];
  std::strcpy(buffer, argc > 1 ? argv[1] : "payroll");
  std::puts(buffer);
  return 0;
}
