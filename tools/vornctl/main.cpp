// vornctl: finds installation servers, identifies them, lists their devices,
// reads their error queues, sends raw commands, installs packages and
// reboots instrument computers. Arguments here, the work in the commands.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <exception>

#include "base/version.h"
#include "client/error.h"
#include "client/exit_codes.h"
#include "client/peer_text.h"
#include "tools/console/console_command.h"
#include "tools/vornctl/commands.h"
#include "tools/vornctl/connection.h"
#include "tools/vornctl/json_run.h"

namespace {

// Shown under every --help through app.footer. The numbers are literal text, so changing an exit
// code means changing this text as well.
const char* const kExitCodes =
    "Exit codes: 0 done (installed; rollout: on every server), 1 no server answered\n"
    "(discover, scan, rollout), 2 usage, 3 connection failed, 4 not an installation\n"
    "server, 5 the server reported an error, 6 installation failed (rollout: on at\n"
    "least one server), 7 installed but a reboot is required, 8 the outcome is\n"
    "unknown: the server stopped answering (time-out), contact was lost during the\n"
    "installation, or it passed --install-timeout, 9 local file unreadable or too\n"
    "large, 10 unexpected failure, 11 rollout: a listed target did not answer or\n"
    "fewer servers than --expect, 130 interrupted (Ctrl-C). With --json every run\n"
    "prints one JSON value, a failure object {result, exitCode, text, hint,\n"
    "socketError} when the command could print nothing else.";

// --via HOST --to VORNID on a subcommand whose HOST it then replaces. The
// positionals are filled in order, so with --via the first of them has gone
// into HOST; ShiftPositionals puts them back.
void AddRelayOptions(CLI::App* command, CLI::Option*, std::string& via,
                     std::vector<std::string>& to) {
  CLI::Option* viaOption = command->add_option(
      "--via", via, "Reach the server through this one (HOST or HOST:PORT), which relays");
  CLI::Option* toOption = command->add_option(
      "--to", to,
      "VORN id of the server to reach through --via; again for a server behind that one");
  // One id per --to, so that positionals may follow it.
  toOption->allow_extra_args(false);
  // The dependency runs both ways: --via without --to, or --to without --via, is a parse error.
  viaOption->needs(toOption);
  toOption->needs(viaOption);
}

// HOST is required unless the session is relayed; with --via there is none.
void RequireHostOrVia(CLI::App* command, const std::string& host, const std::string& via) {
  // identify, devices and send share the same host and via variables, so only the subcommand that
  // was actually parsed is checked.
  if (!command->parsed()) return;
  // RequiredError and ValidationError are CLI11 parse errors, so they reach Run's handler and end
  // with the usage exit code.
  if (host.empty() && via.empty())
    throw CLI::RequiredError(command->get_name() + ": HOST or --via");
  if (!host.empty() && !via.empty()) {
    throw CLI::ValidationError(command->get_name(), "HOST and --via exclude each other");
  }
}

// With --via, install --via gw --to A pkg.mki data.bin fills HOST with pkg.mki and DESCRIPTION
// with data.bin. The shift moves them to DESCRIPTION and DATAFILE and clears HOST.
void ShiftPositionals(vornctl::InstallOptions& install) {
  if (install.via.empty() || install.host.empty()) return;
  // A filled DATAFILE means three positionals came along with --via, so one of them was a HOST.
  if (install.dataFile) {
    throw CLI::ValidationError("install", "HOST and --via exclude each other");
  }
  // With only pkg.mki given, description is empty and DATAFILE stays unset.
  if (!install.description.empty()) install.dataFile = install.description;
  install.description = install.host;
  install.host.clear();
}

// send --via gw --to A '*IDN?' 'SYST:ERR?' puts '*IDN?' into HOST. Inserting it at the front
// restores the order ['*IDN?', 'SYST:ERR?'].
void ShiftPositionals(std::string& host, const std::string& via,
                      std::vector<std::string>& commands) {
  if (via.empty() || host.empty()) return;
  commands.insert(commands.begin(), host);
  host.clear();
}

// An empty filter makes get_subcommands return every subcommand. The result only decides how an
// unknown first argument is worded.
bool IsSubcommand(CLI::App& app, const std::string& name) {
  for (const CLI::App* command : app.get_subcommands({})) {
    if (command->get_name() == name) return true;
  }
  return false;
}

// capture_default_str shows the options struct's current value as the default in --help.
void AddWindowOption(CLI::App* command, std::uint32_t& window) {
  command
      ->add_option("--window", window,
                   "Transfer blocks sent ahead of their answers (0: as many as the link "
                   "needs, 1: each block waits for its answer, at most 256)")
      ->check(CLI::Range(0u, 256u))
      ->capture_default_str();
}

// Builds the command line, parses it, and then checks the rules CLI11 is not told: positional
// shifts after --via, HOST or --via, and DESCRIPTION or --container. It then runs the one parsed
// subcommand and returns its exit code.
int Run(int argc, char** argv) {
  using namespace vornctl;
  CLI::App app{
      "Finds installation servers and installs software packages on instrument computers."};
  app.set_version_flag("--version", std::string("vornctl ") + kVersion);
  // Exactly one subcommand. None at all is a parse error and so a usage exit.
  app.require_subcommand(1);
  app.footer(kExitCodes);

  DiscoverOptions discover;
  CLI::App* discoverCommand =
      app.add_subcommand("discover", "Find the installation servers on every network interface");
  discoverCommand
      ->add_option("--timeout", discover.timeoutMs, "Quiet time in ms after which the search ends")
      ->capture_default_str();
  discoverCommand->add_option("--group", discover.group,
                              "Only servers of this device group (default: any group)");
  discoverCommand->add_option("--equipment", discover.equipmentNumbers,
                              "Equipment (material) number to ask for; repeatable "
                              "(default: __TRL_Tool__, which every server has)");
  discoverCommand->add_flag("--json", discover.json, "An array of objects for scripts");

  ScanOptions scan;
  CLI::App* scanCommand = app.add_subcommand(
      "scan", "Have a server search its networks for other servers; identifies each through it");
  scanCommand->add_option("HOST", scan.host, "HOST or HOST:PORT of the server that scans")
      ->required();
  scanCommand
      ->add_option("--timeout", scan.timeoutMs,
                   "Quiet time in ms after which the server's search ends (at least 1000)")
      ->check(CLI::Range(1000u, 3600000u))
      ->capture_default_str();
  // 3600000 ms is one hour, the longest search the server can be asked for.
  scanCommand
      ->add_option("--mode", scan.mode,
                   "ALL: every network; EXTERN: not the one this tool is connected through; "
                   "DALL, DEXTERN: the same, also on the second discovery port")
      ->check(CLI::IsMember({"ALL", "DALL", "EXTERN", "DEXTERN"}))
      ->capture_default_str();
  scanCommand->add_option("--group", scan.group,
                          "Only servers of this device group (default: any group)");
  scanCommand->add_option("--equipment", scan.equipmentNumbers,
                          "Equipment number to ask for; repeatable (default: __TRL_Tool__)");
  scanCommand->add_flag("--json", scan.json, "An array of objects for scripts");

  RolloutOptions rollout;
  CLI::App* rolloutCommand = app.add_subcommand(
      "rollout",
      "Find every server with the device and install the package on all of them at once");
  CLI::Option* rolloutGroup = rolloutCommand->add_option(
      "--group", rollout.group, "Only servers of this device group (default: any group)");
  CLI::Option* rolloutEquipment = rolloutCommand->add_option(
      "--equipment", rollout.equipmentNumbers,
      "Equipment number to ask for; repeatable (default: the --device id)");
  rolloutCommand->add_option("--parallel", rollout.parallel, "Installations at a time (at least 1)")
      ->check(CLI::Range(1u, 1000u))
      ->capture_default_str();
  rolloutCommand
      ->add_option("--install-timeout", rollout.installTimeoutSeconds,
                   "Give up on a server whose installation has no result after this many "
                   "seconds, even while it reports progress (0: never)")
      ->capture_default_str();
  rolloutCommand->add_option("--device", rollout.device, "Device id to install on")->required();
  rolloutCommand->add_option("DESCRIPTION", rollout.description, "Package description (.mki)")
      ->required();
  rolloutCommand->add_option("DATAFILE", rollout.dataFile, "The package's data file");
  rolloutCommand->add_option("--signature", rollout.signature,
                             "Signature file to send (default: DATAFILE.sig when it exists)");
  rolloutCommand->add_flag("--data-on-server", rollout.dataOnServer,
                           "The description's data file is already on every server: send none");
  rolloutCommand->add_flag("--dry-run", rollout.dryRun,
                           "List the servers and devices it would install on; install nothing");
  AddWindowOption(rolloutCommand, rollout.window);
  rolloutCommand->add_flag("--json", rollout.json,
                           "The summary as an array of objects (live lines on standard error)");
  CLI::Option* targetsOption = rolloutCommand->add_option(
      "--targets", rollout.targetsFile,
      "Install on the servers this file lists (one HOST[:PORT] a line), not on those "
      "discovery finds; a listed server that does not answer fails the rollout (exit 11)");
  CLI::Option* targetOption =
      rolloutCommand->add_option("--target", rollout.targets,
                                 "A server to install on (HOST[:PORT]); repeatable, as --targets");
  targetOption->allow_extra_args(false);
  // --group and --equipment steer discovery, so they exclude the explicit target lists, as
  // --expect does below.
  for (CLI::Option* discoveryOnly : {rolloutGroup, rolloutEquipment}) {
    discoveryOnly->excludes(targetsOption)->excludes(targetOption);
  }
  rolloutCommand
      ->add_option("--expect", rollout.expect,
                   "Discovery must find at least this many servers, else the rollout fails "
                   "(exit 11)")
      ->check(CLI::Range(std::size_t{1}, std::size_t{100000}))
      ->excludes(targetsOption)
      ->excludes(targetOption);

  // host, device, json, via and to are shared by identify, devices, errors, send and reboot. Only
  // one subcommand is parsed, so they never hold two commands' values.
  std::string host;
  std::optional<std::string> device;
  bool json = false;
  CLI::App* identifyCommand = app.add_subcommand(
      "identify", "Identify a server and one of its devices (default: its first device)");
  std::string via;
  std::vector<std::string> to;
  CLI::Option* identifyHost =
      identifyCommand->add_option("HOST", host, "HOST or HOST:PORT (port 13217 by default)");
  AddRelayOptions(identifyCommand, identifyHost, via, to);
  identifyCommand->add_option("--device", device, "Device id to identify");
  identifyCommand->add_flag("--json", json, "One JSON object for scripts");

  CLI::App* devicesCommand = app.add_subcommand("devices", "List the devices a server serves");
  AddRelayOptions(devicesCommand, devicesCommand->add_option("HOST", host, "HOST or HOST:PORT"),
                  via, to);
  devicesCommand->add_flag("--json", json,
                           "The server and its devices, each identified, as one object");

  CLI::App* errorsCommand =
      app.add_subcommand("errors", "Read and empty the error queue of a new session");
  // errors and reboot have no relay options, so CLI11 itself requires HOST.
  errorsCommand->add_option("HOST", host, "HOST or HOST:PORT")->required();
  errorsCommand->add_option("--device", device, "Select this device first");
  errorsCommand->add_flag("--json", json, "One JSON object: the server and its entries");

  std::vector<std::string> commands;
  CLI::App* sendCommand = app.add_subcommand(
      "send", "Send program messages and print the answers of queries (for diagnosis)");
  AddRelayOptions(sendCommand, sendCommand->add_option("HOST", host, "HOST or HOST:PORT"), via, to);
  sendCommand->add_option("--device", device, "Select this device first");
  // Not required here, because with --via the first command lands in HOST; the check comes after
  // the shift.
  sendCommand->add_option("COMMAND", commands, "Program messages, e.g. '*IDN?'");

  InstallOptions install;
  CLI::App* installCommand = app.add_subcommand(
      "install", "Send a package and install it, following the progress to the end");
  AddRelayOptions(installCommand,
                  installCommand->add_option("HOST", install.host, "HOST or HOST:PORT"),
                  install.via, install.to);
  installCommand->add_option("--device", install.device, "Device id to install on")->required();
  CLI::Option* descriptionOption =
      installCommand->add_option("DESCRIPTION", install.description, "Package description (.mki)");
  installCommand->add_option("DATAFILE", install.dataFile, "The package's data file");
  CLI::Option* containerOption = installCommand->add_option(
      "--container", install.container,
      "FILE::NAME: send the installer container FILE and install its entry NAME");
  containerOption->excludes(descriptionOption);
  installCommand->add_option(
      "--signature", install.signature,
      "Signature file to send (default: DATAFILE.sig, or FILE.sig of a container, when it exists)");
  installCommand->add_flag("--reboot", install.reboot, "Reboot when the installation asks for it");
  installCommand
      ->add_option("--timeout", install.timeoutSeconds,
                   "Give up when the server does not answer for this many seconds "
                   "(at least 5)")
      ->capture_default_str();
  installCommand
      ->add_option("--install-timeout", install.installTimeoutSeconds,
                   "Give up when the installation has no result after this many seconds, even "
                   "while the server reports progress (0: never)")
      ->capture_default_str();
  AddWindowOption(installCommand, install.window);
  installCommand->add_flag("--json", install.json,
                           "No progress; one JSON object with the outcome for scripts");
  installCommand->add_flag("--data-on-server", install.dataOnServer,
                           "The description's data file is already on the server: send none");
  installCommand->add_flag("--verbose", install.verbose,
                           "Also print the socket error number of a failed connection");

  std::string rebootDevice;
  CLI::App* rebootCommand = app.add_subcommand("reboot", "Reboot the instrument computer");
  rebootCommand->add_option("HOST", host, "HOST or HOST:PORT")->required();
  rebootCommand->add_option("--device", rebootDevice, "Device id")->required();
  rebootCommand->add_flag("--json", json, "One JSON object with the outcome for scripts");

  ConsoleOptions console;
  CLI::App* consoleCommand = AddConsoleCommand(app, console);

  try {
    app.parse(argc, argv);
    // The shifts run before RequireHostOrVia. Otherwise a relayed run would still hold a value in
    // HOST and fail as "HOST and --via exclude each other".
    if (installCommand->parsed()) ShiftPositionals(install);
    if (sendCommand->parsed()) ShiftPositionals(host, via, commands);
    // After the shift, so send --via gw --to A '*IDN?' counts its single command.
    if (sendCommand->parsed() && commands.empty()) throw CLI::RequiredError("COMMAND");
    RequireHostOrVia(identifyCommand, host, via);
    RequireHostOrVia(devicesCommand, host, via);
    RequireHostOrVia(sendCommand, host, via);
    RequireHostOrVia(installCommand, install.host, install.via);
    if (installCommand->parsed() && !install.container && install.description.empty()) {
      throw CLI::RequiredError("DESCRIPTION or --container");
    }
  } catch (const CLI::ParseError& error) {
    // CLI11 would call an unknown subcommand a missing one, or an extra
    // argument; say what it is.
    if (argc > 1 && argv[1][0] != '-' && !IsSubcommand(app, argv[1])) {
      const std::string text = "unknown subcommand '" + PrintablePeerText(argv[1]) + "'";
      std::fprintf(stderr, "vornctl: %s; run vornctl --help for the list\n", text.c_str());
      NoteFailure(text, "vornctl --help lists the subcommands");
      return kExitUsage;
    }
    // Noted before app.exit prints the error, so a JSON run reports the same text.
    NoteFailure(PrintablePeerText(error.what()), "vornctl SUBCOMMAND --help lists its arguments");
    // CLI11 signals --help and --version as parse errors whose exit code is 0. They print their
    // text and end as kExitOk.
    const int code = app.exit(error);
    return code == 0 ? kExitOk : kExitUsage;
  }

  // Exactly one subcommand was parsed, so exactly one of these branches runs.
  if (discoverCommand->parsed()) return RunDiscover(discover);
  if (scanCommand->parsed()) return RunScan(scan);
  if (rolloutCommand->parsed()) return RunRollout(rollout);
  if (consoleCommand->parsed()) return RunConsole(console);
  // errors and reboot get no relay, as they have no relay options.
  const Relay relay{via, to};
  if (identifyCommand->parsed()) return RunIdentify(host, device, json, relay);
  if (devicesCommand->parsed()) return RunDevices(host, json, relay);
  if (errorsCommand->parsed()) return RunErrors(host, device, json);
  if (sendCommand->parsed()) return RunSend(host, device, commands, relay);
  if (installCommand->parsed()) return RunInstall(install);
  // Each other subcommand returned above, so only reboot is left.
  return RunReboot(host, rebootDevice, json);
}

}  // namespace

// Whatever escapes a command ends here with a message and an exit code, not
// with an abort that a script or Ansible cannot tell from a crash.
int main(int argc, char** argv) {
  // Decided before parsing, so that a wrong argument is reported as JSON too.
  bool json = false;
  // Stops at "--", so a "--json" after it, such as a send COMMAND text, does not switch the run to
  // JSON.
  for (int i = 1; i < argc && std::string(argv[i]) != "--"; ++i) {
    json = json || std::string(argv[i]) == "--json";
  }
  vornctl::ExpectJson(json);
  // Stays kExitInternal when an exception leaves Run.
  int code = kExitInternal;
  std::string failure;
  try {
    code = Run(argc, argv);
  } catch (const std::exception& error) {
    failure = "unexpected failure: " + PrintablePeerText(error.what());
  } catch (const Fernway::CError& error) {
    failure = "unexpected failure: " + PrintablePeerText(OneLine(error.Message()));
  } catch (...) {
    failure = "unexpected failure";
  }
  if (!failure.empty()) {
    std::fprintf(stderr, "vornctl: %s\n", failure.c_str());
    // Noted so that FinishJsonRun's failure object carries the same text as standard error.
    vornctl::NoteFailure(failure);
  }
  // Always called; FinishJsonRun itself decides whether anything is printed.
  vornctl::FinishJsonRun(code);
  return code;
}
