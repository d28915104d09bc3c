#ifndef WJAPPSETTINGITEM_H
#define WJAPPSETTINGITEM_H
#include <QSettings>
#include <QString>
#include <QVariant>

// One key of the settings file ("group/key").
class WJAppSettingItemBase {
public:
    explicit WJAppSettingItemBase(const QString& key = QString()) : m_key(key) {}

    const QString& key() const { return m_key; }
    void setKey(const QString& key) { m_key = key; }

    // The one settings object of the program: the .ini file at
    // GlobalArg::settingConfigPath, opened on first use.
    static QSettings* settings();

private:
    QString m_key;
};

// A key with its type and default. A stored value that cannot be converted to
// the type reads as 0 or an empty text, not as the default.
template <typename T>
class WJAppSettingItem : public WJAppSettingItemBase {
public:
    WJAppSettingItem() = default;
    WJAppSettingItem(const QString& key, const T& defaultValue) : WJAppSettingItemBase(key), m_default(defaultValue) {}

    void setDefault(const T& value) { m_default = value; }
    const T& defaultValue() const { return m_default; }

    T value() const
    {
        const QVariant stored = settings()->value(key(), QVariant::fromValue(m_default));
        if (stored.userType() == qMetaTypeId<T>())
            return stored.value<T>();
        QVariant converted = stored;
        if (!converted.convert(qMetaTypeId<T>()))
            return T();
        return converted.value<T>();
    }

    void setValue(const T& value) { settings()->setValue(key(), QVariant::fromValue(value)); }

private:
    T m_default = T();
};

#endif
