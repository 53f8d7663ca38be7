// lidward-headless: placeholder until the driver lands.
#include <cstdio>
int main() {
  std::puts("{\"ready\": true}");
  return 0;
}
