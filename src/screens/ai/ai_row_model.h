#pragma once

#include "screens/row_list_model.h"

// The rows of an AI screen's list, set as a whole by its controller.
class AIRowModel final : public RowListModel
{
public:
    using RowListModel::RowListModel;
    using RowListModel::setRows;
};
