#include "readersim/simulator.h"

int main() { return 0; }
