// memora's document window: the standard MDI child frame, unchanged.
#pragma once

#include "memora/framework/mdichild.h"

class CChildFrame : public CMDIChildWnd {
public:
    CChildFrame() = default;
};
