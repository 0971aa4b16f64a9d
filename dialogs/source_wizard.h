// The source-selection wizard of Select File: one folder (typed, picked from the session's
// history or chosen with Browse) or a list of mailbox files; it finishes from its page.
#pragma once

#include "dialogs/source_page.h"
#include "dialogs/wizard_hooks.h"

class wxWindow;
class CTobrinPropSheet;

namespace mm::dialogs {

// True when the user finished; `choice` then holds the source.
bool RunSourceWizard(wxWindow* parent, const WizardHooks& hooks, SourceChoice& choice);

// The wizard's two pages on SHEET: the source page, which finishes the wizard, and after it the
// scan-mode page, which a run therefore never shows (the choice keeps SCAN_QUICK).
void AddSourceWizardPages(CTobrinPropSheet& sheet, const WizardHooks& hooks, SourceChoice& choice);

}  // namespace mm::dialogs
