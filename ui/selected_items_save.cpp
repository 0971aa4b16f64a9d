#include "ui/selected_items_save.h"

namespace mm::ui {

bool SelectedItemsSave::SaveSelectedItems(int saveAsCode, int source, int count, const std::string& destination,
                                          int saveMode, const SELECTED_ITEMS& items, SAVE_ENDING& ending) {
    if (count <= 0 || items.Rows() == 0) return false;
    const int outputType = OutputTypeOfSaveAsCode(saveAsCode);
    if (outputType == 0) return false;
    SELECTED_ITEMS rows;
    for (std::size_t i = 0; i < items.Rows() && static_cast<int>(i) < count; ++i)
        rows.Add(items.m_listSources[i], items.m_listPaths[i], items.m_listStarts[i], items.m_listEnds[i],
                 items.m_listExtras[i]);

    find_save_mode_ = saveMode;
    selected_save_code_ = saveAsCode;
    selection_source_ = source;
    destination_ = destination;
    selected_items_mode_ = true;

    // The rows go where they are asked to, whatever the type: no store flags (the wizard is not asked).
    SAVE_PAGES pages(outputType, destination, false);
    SAVE_SERVICES services;
    if (setup_) setup_(services);
    services.m_pSelectedItems = &rows;
    services.m_bSavingFromFind = true;  // the wizard's filters are not asked
    SAVE_JOB job = pages.Job();
    ending = RunSaveJob(job, services);

    selection_source_ = SELECTION_NONE;
    selected_items_mode_ = false;
    selected_save_code_ = 0;
    find_save_mode_ = kFindSaveModeIdle;
    return true;
}

int CollectSelectedRows(const ItemRowModel& rows, const std::vector<std::size_t>& visibleSelected, SELECTED_ITEMS& out,
                        std::vector<std::string>& dates) {
    out.Clear();
    dates.clear();
    for (std::size_t v : visibleSelected) {
        if (v >= rows.VisibleCount()) continue;
        const ItemRow& r = rows.Visible(v);
        out.Add(r.sourcePath, r.sourcePath, r.start, r.end, r.extra);
        dates.push_back(r.dateTime);
    }
    return static_cast<int>(out.Rows());
}

}  // namespace mm::ui
