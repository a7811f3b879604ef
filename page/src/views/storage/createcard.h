#pragma once

#include <QFrame>

#include <functional>

class QComboBox;
class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace skein {

class BusyButton;
class FieldControl;
class StorageStore;
struct DriverField;

/*! \brief The "Add storage" card: the Driver chooser beside its title, the driver's warning and one
    control per field of the selected driver, in two sections that scroll inside the card, and Add
    below them. Shown only while there is a current driver. */
class CreateCard : public QFrame {
    Q_OBJECT
public:
    CreateCard(StorageStore &store, std::function<QString(const QString &)> translate, QWidget *parent = nullptr);

    BusyButton *addButton() const { return m_add; }
    QComboBox *driverChooser() const { return m_driver; }
    QList<FieldControl *> controls() const;
    /*! \brief The driver's warning and fields, scrolling inside the card. */
    QScrollArea *fieldsArea() const { return m_fields; }
    void retranslate();
    /*! \brief With the server stopped nothing can be added: the fields and Add are disabled, a line
        says why and a Start button offers what helps. */
    void setServerStopped(bool stopped);
    bool serverStopped() const { return m_stopped; }
    QLabel *stoppedNote() const { return m_stoppedNote; }
    BusyButton *startButton() const { return m_start; }

Q_SIGNALS:
    void addPressed();
    void startPressed();

protected:
    void changeEvent(QEvent *event) override;

private:
    void refillDrivers();
    void rebuildForm();
    void addSection(const QString &titleKey, const QList<DriverField> &fields, bool common);

    StorageStore &m_store;
    std::function<QString(const QString &)> m_translate;
    QLabel *m_title = nullptr;
    QLabel *m_alert = nullptr;
    QLabel *m_driverLabel = nullptr;
    QComboBox *m_driver = nullptr;
    QScrollArea *m_fields = nullptr;
    QWidget *m_form = nullptr;
    QVBoxLayout *m_formLayout = nullptr;
    BusyButton *m_add = nullptr;
    QLabel *m_stoppedNote = nullptr;
    BusyButton *m_start = nullptr;
    bool m_stopped = false;
    bool m_rebuildPending = false;
};

} // namespace skein
