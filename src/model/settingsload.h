#pragma once

#include <QString>

// What AppSettings::load() made of the settings file.
struct SettingsLoad
{
    enum class Outcome {
        Ok,      // read; the object holds the file
        NoFile,  // there is no file: the object holds the defaults and no jobs
        Refused, // the file cannot be used (see problem); the object is as it was
    };

    Outcome outcome = Outcome::Ok;
    // With Refused: why, naming the file, e.g. "... is not UTF-8 text (line 3): save it as UTF-8. ..."
    QString problem;

    bool refused() const { return outcome == Outcome::Refused; }
};
