// korvalis-zeilen: any HTML page in the line layout that korvalis reads.
#include <cstdio>

int main()
{
    std::fputs("korvalis-zeilen: noch nicht gebaut\n", stderr);
    return 1;
}
