#include "zek640_log.h"

int main(int argc, char *argv[]) { return Zek640_Log_Main(argc, argv); }
