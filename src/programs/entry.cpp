// The program's entry: hands over to the main routine of the unit main.
#include <allegro.h>

#include "programs/main.h"

int main(int argc, char** argv)
{
   return quorblet_main(argc, argv);
}
END_OF_MAIN()
