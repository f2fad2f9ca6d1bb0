/*
 * Process entry point: hands the command line to quillon_main and returns its exit status
 * unchanged.
 */
#include "quillon.h"

int main(int argc, char** argv)
{
    return quillon_main(argc, argv);
}
