// Command-line options: defaults for every setting, the option table, and the
// validation rules with their messages and exit codes.
#pragma once

// Every setting gets its default, including a freshly derived seed.
void apply_default_settings();

// Parses and validates the command line into Settings. A command line that ends the
// program (help, or an error, printed first) raises ProgramExit with its exit code.
void read_command_line(int argc, char** argv);

// The licence banner, written to standard output.
void print_banner();
