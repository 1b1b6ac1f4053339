#pragma once

#include <QString>

// Thrown by value, caught by reference; `message` is the finished text shown to the operator.
class ReaderException
{
public:
    QString message;
    // The reader did not answer at all, as against refusing the operation (for want of a tag, say): the workers
    // count these towards "reader not answering".
    bool noAnswer = false;
    // The reader answered with a status that refuses the operation: it was not carried out. Only a network reader
    // reports its status; over the serial line a refusal cannot be told from a lost reply, and stays false.
    bool refused = false;
};
