#pragma once
// Hands the main window the login and weather strips and the registration and feedback
// forms.

struct PanelFactories;

void AddAccountPanels(PanelFactories& panels);
