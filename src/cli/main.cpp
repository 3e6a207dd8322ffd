#include <QCoreApplication>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    std::fputs("usage: skerrypull-cli [--config FILE] COMMAND\n", stderr);
    return 2;
}
