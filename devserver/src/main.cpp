#include <iostream>
int main()
{
    std::cerr << "usage: skein <command> --data=DIR\n";
    return 2;
}
