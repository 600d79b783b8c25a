// How the terminal front end shows a run: the status log line by line (a
// replaced line redrawn in place on a terminal, repeated as a new line
// elsewhere), the version and size, and a progress bar while programming.
#pragma once

void displayInit(bool terminal, bool quiet);
void displayEnd(); // leaves the cursor on a fresh line
