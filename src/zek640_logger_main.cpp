#include "zek640_logger.h"

int main(int argc, char *argv[]) { return zek640_logger_main(argc, argv); }
