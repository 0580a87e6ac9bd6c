// The client executable; everything it runs lives in the core library.
#include "app/main.h"

int main(int argc, char** argv)
{
    return client_main(argc, argv);
}
