#include "cli/Commands.h"

int main(int argc, char** argv)
{
    return idserver::runCommand(std::vector<std::string>(argv + 1, argv + argc));
}
