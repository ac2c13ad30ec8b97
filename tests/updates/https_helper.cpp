// Stands in for the program as the HTTPS helper process of the tests.
#include "platform/https.h"

int main(int argc, char** argv) { return argc < 2 ? 2 : tavik::https_helper_main(argc - 2, argv + 2); }
