#include "app/run.hpp"

int main() { return vellomar::run(); }
