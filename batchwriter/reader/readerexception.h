#pragma once

#include <QString>

// Thrown by value, caught by reference; `message` is the finished text shown to the operator.
class ReaderException
{
public:
    QString message;
};
