// Entry of the HLS validator.
#include "trevant.h"

int main(int argc, char** argv)
{
    return hls_main(argc, argv);
}
