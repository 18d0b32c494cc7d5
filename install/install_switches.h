#pragma once

// What an installation obeys of the service's settings, handed to it as a
// value with every installation (the service reads the settings, and reads
// them again when the store changed). A new switch of an installation is a
// field here and its reader beside the other settings (service/).
struct InstallSwitches {
  // "IgnoreProgramExitCode": programs of packages succeed whatever their exit
  // code, for old packages whose programs end with a code that means nothing.
  bool ignoreProgramExitCode = false;
};
