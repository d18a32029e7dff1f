#include "main/startup.hpp"

// The program takes no arguments: whatever is on its command line is ignored.
int main() { tolvex::app::run_application(); }
