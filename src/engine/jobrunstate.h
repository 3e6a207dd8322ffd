#pragma once

#include <QDateTime>

// Where a job stands at run time. Never stored: it starts afresh with every
// start of the program.
struct JobRunState
{
    bool queued = false;  // waiting for its turn
    bool running = false; // handed to the worker, until its result is in
    // Its run ended only because the server's certificate or host key needs
    // the user's decision; the result waits for the answer.
    bool awaitingAnswer = false;
    QDateTime nextDue;    // when AUTO runs it next; invalid: not armed
};
