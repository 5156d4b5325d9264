// tovik: a full-screen directory browser for the DOS command line.
#include "startup/startup.h"

int main(int argc, char** argv) { return tovik::run_browser(argc, argv); }
