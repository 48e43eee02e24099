/*
 * Hands control to the desktop start and returns its exit code.
 */
#include "desktop/run.hpp"

int main() { return vellomar::run(); }
