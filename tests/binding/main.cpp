// A program that starts a service definition's programs: it needs the
// model's run-time operations, so it links only when exactly one set of them
// (the runner's or the neutral one) is in the program.
#include "model/Definition.h"

int main() {
    Ref<Sprocklet::Daemon> daemon = new Sprocklet::Daemon();
    return daemon->Start() ? 0 : 1;
}
