// Precompiled for the test programs that work with windows: the core set and
// the Qt Widgets headers their test files include most.
#pragma once
#include "tests/support/test_pch_core.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>
