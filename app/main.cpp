// zarn: the C64 emulator program.
#include "app/ZarnMain.h"

int main(int argc, char** argv)
{
    return RunZarn(argc, argv);
}
