// One run of the main loop.
#include "screens/session.h"

#include "console/ending.h"
#include "screens/main_menu.h"

namespace maillist {

// A plain return from main_menu keeps the default result, exit_chosen with 0; the three exceptions
// replace it, and both closes run after any of these four ways out.
SessionResult run_session(Program& p) {
  SessionResult result;
  try {
    main_menu(p);
  } catch (const ProgramExit& e) {
    result = {SessionEnd::program_exit, e.status};
  } catch (const InputEnded&) {
    result = {SessionEnd::input_ended, 3};
  } catch (const Terminated& t) {
    result = {SessionEnd::terminated, 128 + t.signal_number};
  }
  p.aux_stream.close();
  p.data_file.close();
  return result;
}

}  // namespace maillist
