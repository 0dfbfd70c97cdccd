#pragma once

#include <QAbstractItemModelTester>
#include <QIdentityProxyModel>
#include <QObject>
#include <QString>

#include <memory>

// The list models hand QML their item object under the display role, where QAbstractItemModelTester
// expects text. The tester watches them through an identity proxy that shows the object's class name
// there instead; every structural signal (inserts, removals, resets, layout changes) passes through
// unchanged, so the tester still checks them all.
class ObjectDisplayProxy : public QIdentityProxyModel
{
public:
    using QIdentityProxyModel::QIdentityProxyModel;

    QVariant data(const QModelIndex& index, int role) const override
    {
        const QVariant value = QIdentityProxyModel::data(index, role);
        if (role == Qt::DisplayRole && value.canConvert<QObject*>()) {
            QObject* object = value.value<QObject*>();
            return object ? QString::fromLatin1(object->metaObject()->className()) : QString();
        }
        return value;
    }
};

struct ModelTester
{
    explicit ModelTester(QAbstractItemModel* model) : proxy(new ObjectDisplayProxy)
    {
        proxy->setSourceModel(model);
        tester.reset(new QAbstractItemModelTester(proxy.get(), QAbstractItemModelTester::FailureReportingMode::QtTest));
    }
    std::unique_ptr<ObjectDisplayProxy> proxy;
    std::unique_ptr<QAbstractItemModelTester> tester;
};
