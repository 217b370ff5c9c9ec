// The program's entry: hands over to the main routine of the unit main.
#include <allegro.h>

#include "main.h"

int main(void)
{
   return quorblet_main();
}
END_OF_MAIN()
