#pragma once

#include <QCoreApplication>
#include <QFrame>
#include <QGridLayout>
#include <QVBoxLayout>

// The main window's form: a grid layout holding the vertical layout the QML view goes into.
class Ui_Widget
{
public:
    QGridLayout* gridLayout = nullptr;
    QVBoxLayout* verticalLayout = nullptr;

    void setupUi(QFrame* widget)
    {
        if (widget->objectName().isEmpty())
            widget->setObjectName(QStringLiteral("Widget"));
        widget->resize(400, 300);
        QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        policy.setHorizontalStretch(0);
        policy.setVerticalStretch(0);
        policy.setHeightForWidth(widget->sizePolicy().hasHeightForWidth());
        widget->setSizePolicy(policy);
        gridLayout = new QGridLayout(widget);
        gridLayout->setSpacing(6);
        gridLayout->setContentsMargins(0, 0, 0, 0);
        gridLayout->setObjectName(QStringLiteral("gridLayout"));
        verticalLayout = new QVBoxLayout();
        verticalLayout->setSpacing(6);
        verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
        gridLayout->addLayout(verticalLayout, 0, 0, 1, 1);
        retranslateUi(widget);
    }

    // The product's name until somebody logs in (and again after a log-out).
    void retranslateUi(QFrame* widget)
    {
        widget->setWindowTitle(QCoreApplication::translate("Widget", "Trav.ex", nullptr));
    }
};
