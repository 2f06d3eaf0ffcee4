/*
 * Checks a form's state holder, FormState, with plain QObjects as controls and no widgets. Each
 * test builds its own form, registers fields under string keys, and then compares what the form
 * holds, what it has saved, and which messages and focus requests it sent back through the
 * callbacks. Recorder does the registering where those callbacks matter; elsewhere bare QObjects
 * are registered directly, so that their lifetime can be steered. A field value is optional
 * throughout: an absent value and an empty string are different things, and many comparisons rest
 * on that.
 */
#include "forms/form_state.h"

#include <QMetaMethod>
#include <QTest>
#include <memory>

namespace {

// A field as a control would register it: records what the holder shows and where it puts the focus.
struct Probe {
    // The form is told of this object's end and drops the field. Tests declare the form before the
    // Recorder, so the probes die first, while the form is still there to hear it.
    QObject control;
    FieldMessage shown;
    int shownCount = 0;
};

class Recorder {
public:
    // The returned reference and the pointer held by the message callback stay valid when m_probes
    // grows, because the vector moves the unique_ptrs and not the probes. The focus callback holds
    // this Recorder's address, so the Recorder must stay where it was created while the form can
    // still call it.
    Probe& add(FormState& form, const QString& key, const FieldValue& initial, FieldValidator validator) {
        auto probe = std::make_unique<Probe>();
        Probe* raw = probe.get();
        form.registerField(key, &raw->control, initial,
                           {std::move(validator),
                            [raw](const FieldMessage& message) {
                                raw->shown = message;
                                ++raw->shownCount;
                            },
                            [this, key] { focused.append(key); }});
        m_probes.push_back(std::move(probe));
        return *raw;
    }
    QStringList focused;

private:
    std::vector<std::unique_ptr<Probe>> m_probes;
};

// Looks at presence, not at content: an absent value gives the message, while an empty string
// passes. The last part of the validation test relies on this.
FieldMessage failsWith(const QString& message, const FieldValue& value) {
    return value ? FieldMessage() : FieldMessage(message);
}

// A control that tells whether anybody listens for its end.
class WatchedControl final : public QObject {
public:
    // isSignalConnected() is protected in QObject, so it takes a subclass to ask whether a
    // connection to destroyed() exists.
    bool isWatched() const { return isSignalConnected(QMetaMethod::fromSignal(&QObject::destroyed)); }
};

} // namespace

class TestFormState final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void registersWithInitialValuesInOrder() {
        FormState form;
        Recorder fields;
        fields.add(form, QStringLiteral("text"), std::nullopt, {});
        fields.add(form, QStringLiteral("date"), QString(), {});
        QCOMPARE(form.keys(), QStringList({"text", "date"}));
        // An absent initial value and an empty one must come back as they were given. Were they
        // merged, one of these two comparisons would fail.
        QCOMPARE(form.value(QStringLiteral("text")), FieldValue());
        QCOMPARE(form.value(QStringLiteral("date")), FieldValue(QString()));
        QVERIFY(form.savedValues().isEmpty());
        // An unknown key reads like a registered field without a value, so contains() is needed to
        // tell the two apart.
        QCOMPARE(form.value(QStringLiteral("unknown")), FieldValue());
    }

    void savedValuesChangeOnlyOnSave() {
        FormState form;
        Recorder fields;
        fields.add(form, QStringLiteral("a"), std::nullopt, {});
        fields.add(form, QStringLiteral("b"), std::nullopt, {});
        form.setValue(QStringLiteral("a"), QStringLiteral("one"));
        QVERIFY(form.savedValues().isEmpty());
        QCOMPARE(form.savedValue(QStringLiteral("a")), FieldValue());

        form.save();
        // A save takes in every registered field, also the one never set: "b" is a key of the
        // result with an absent value. The size of 2 and contains() check this, since value()
        // alone would give the same for a missing key.
        const FormValues saved = form.savedValues();
        QCOMPARE(saved.size(), 2);
        QCOMPARE(saved.value(QStringLiteral("a")), FieldValue(QStringLiteral("one")));
        QVERIFY(saved.contains(QStringLiteral("b")));
        QCOMPARE(saved.value(QStringLiteral("b")), FieldValue());

        // Emptying a field is a change to an empty string, not back to absent. Setting a key that
        // was never registered is ignored and does not create a field.
        form.setValue(QStringLiteral("a"), QString());
        form.setValue(QStringLiteral("ghost"), QStringLiteral("ignored"));
        QCOMPARE(form.savedValue(QStringLiteral("a")), FieldValue(QStringLiteral("one")));
        QCOMPARE(form.value(QStringLiteral("a")), FieldValue(QString()));
        QVERIFY(!form.contains(QStringLiteral("ghost")));
        form.save();
        QCOMPARE(form.savedValue(QStringLiteral("a")), FieldValue(QString()));
    }

    void validateShowsEveryMessageAndFocusesTheFirstFailure() {
        FormState form;
        Recorder fields;
        Probe& passing = fields.add(form, QStringLiteral("passing"), QStringLiteral("x"), {requiredCheck});
        Probe& second = fields.add(form, QStringLiteral("second"), std::nullopt, {requiredCheck});
        // Both validators would refuse the absent value, so the message shown tells which one had
        // its say: the first that fails.
        Probe& third = fields.add(form, QStringLiteral("third"), std::nullopt,
                                  {[](const FieldValue& v) { return failsWith(QStringLiteral("first wins"), v); },
                                   [](const FieldValue& v) { return failsWith(QStringLiteral("never"), v); }});
        Probe& unchecked = fields.add(form, QStringLiteral("unchecked"), std::nullopt, {});

        QVERIFY(!form.validate());
        // "third" fails too, but the focus is asked for once, for the first failure in order of
        // registration.
        QCOMPARE(fields.focused, QStringList({"second"}));
        QCOMPARE(passing.shown, FieldMessage());
        // A passing field is notified as well, with an empty message. That is how a message from
        // an earlier round gets cleared.
        QCOMPARE(passing.shownCount, 1);
        QCOMPARE(second.shown, FieldMessage(FormMessages::required));
        QCOMPARE(third.shown, FieldMessage(QStringLiteral("first wins")));
        QCOMPARE(unchecked.shown, FieldMessage());
        QCOMPARE(form.message(QStringLiteral("third")), FieldMessage(QStringLiteral("first wins")));

        // Mending the first failure moves the focus to the next one; the mended message goes away.
        form.setValue(QStringLiteral("second"), QStringLiteral("filled"));
        // The list of focused keys accumulates, so it is emptied before each further round.
        fields.focused.clear();
        QVERIFY(!form.validate());
        QCOMPARE(fields.focused, QStringList({"third"}));
        QCOMPARE(second.shown, FieldMessage());

        form.setValue(QStringLiteral("third"), QString());
        fields.focused.clear();
        QVERIFY(form.validate());
        QVERIFY(fields.focused.isEmpty());
        QCOMPARE(third.shown, FieldMessage());
    }

    // One field checked alone: only its message changes, and the focus moves only when it fails.
    void validateFieldTouchesThatFieldOnly_data() {
        QTest::addColumn<bool>("present");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("passes");
        QTest::newRow("absent") << false << QString() << false;
        // Text made of blanks alone counts as missing for requiredCheck.
        QTest::newRow("blank") << true << QStringLiteral("  ") << false;
        QTest::newRow("filled") << true << QStringLiteral("x") << true;
    }

    void validateFieldTouchesThatFieldOnly() {
        QFETCH(bool, present);
        QFETCH(QString, text);
        QFETCH(bool, passes);
        // The bool column carries the difference between absent and present, which a QString
        // column cannot express reliably. With present false the text is not used.
        const FieldValue value = present ? FieldValue(text) : FieldValue();
        FormState form;
        Recorder fields;
        // This field would fail if it were checked, so a count of 0 further down shows that it was
        // left alone.
        Probe& other = fields.add(form, QStringLiteral("other"), std::nullopt, {requiredCheck});
        Probe& checked = fields.add(form, QStringLiteral("checked"), value, {requiredCheck});
        QCOMPARE(form.validateField(QStringLiteral("checked")), passes);
        QCOMPARE(checked.shownCount, 1);
        QCOMPARE(checked.shown, passes ? FieldMessage() : FieldMessage(FormMessages::required));
        QCOMPARE(form.message(QStringLiteral("checked")), checked.shown);
        QCOMPARE(fields.focused, passes ? QStringList() : QStringList{"checked"});
        QCOMPARE(other.shownCount, 0);
        // A key without a field has nothing that could fail, so the answer is true.
        QVERIFY(form.validateField(QStringLiteral("not registered")));

        // A message of a check that spans fields shows like a validator's, and goes the same way.
        form.showMessage(QStringLiteral("other"), QStringLiteral("spans two fields"));
        QCOMPARE(other.shown, FieldMessage(QStringLiteral("spans two fields")));
        QCOMPARE(form.message(QStringLiteral("other")), other.shown);
        form.showMessage(QStringLiteral("other"), std::nullopt);
        QCOMPARE(other.shown, FieldMessage());
    }

    void saveAndValidateSavesEvenWhenInvalid() {
        FormState form;
        Recorder fields;
        fields.add(form, QStringLiteral("name"), std::nullopt, {requiredCheck});
        form.setValue(QStringLiteral("name"), QStringLiteral("  "));
        // The result reports the failed check, yet the blank text has been saved: saving does not
        // depend on validity.
        QVERIFY(!form.saveAndValidate());
        QCOMPARE(form.savedValue(QStringLiteral("name")), FieldValue(QStringLiteral("  ")));
    }

    void aFieldGoesWithItsControl() {
        FormState form;
        auto first = std::make_unique<QObject>();
        auto second = std::make_unique<QObject>();
        // The message and focus callbacks are left empty, so the failing validate() below also
        // checks that a field without them can be refused.
        form.registerField(QStringLiteral("a"), first.get(), std::nullopt, {{requiredCheck}, {}, {}});
        form.registerField(QStringLiteral("b"), second.get(), std::nullopt, {{requiredCheck}, {}, {}});
        form.setValue(QStringLiteral("a"), QStringLiteral("value"));
        form.save();

        // Destroying the control removes the field's current value and its saved one, without a
        // call to unregisterField().
        first.reset();
        QCOMPARE(form.keys(), QStringList({"b"}));
        QVERIFY(!form.savedValues().contains(QStringLiteral("a")));
        QVERIFY(!form.validate());
        second.reset();
        QVERIFY(form.keys().isEmpty());
        // With no fields left nothing can fail, so an empty form is valid.
        QVERIFY(form.validate());
    }

    void aNewerControlKeepsItsKeyWhenTheOlderGoes() {
        FormState form;
        auto older = std::make_unique<QObject>();
        auto newer = std::make_unique<QObject>();
        form.registerField(QStringLiteral("key"), older.get(), std::nullopt, {});
        form.registerField(QStringLiteral("other"), newer.get(), std::nullopt, {});
        // Taking over a key replaces its control and its value and moves it to the end of the
        // order, which turns "key, other" into "other, key".
        form.registerField(QStringLiteral("key"), newer.get(), QString(), {});
        QCOMPARE(form.keys(), QStringList({"other", "key"}));
        QCOMPARE(form.value(QStringLiteral("key")), FieldValue(QString()));

        // The call names the control as well as the key. The older one no longer owns the key, so
        // neither this call nor its destruction may remove the newer one's field.
        form.unregisterField(QStringLiteral("key"), older.get());
        older.reset();
        QVERIFY(form.contains(QStringLiteral("key")));
        form.unregisterField(QStringLiteral("key"), newer.get());
        QVERIFY(!form.contains(QStringLiteral("key")));
    }

    void aControlMayOutliveItsHolder() {
        auto control = std::make_unique<WatchedControl>();
        {
            // The inner scope ends the form before the control, the reverse of the order in the
            // other tests.
            FormState form;
            form.registerField(QStringLiteral("a"), control.get(), std::nullopt, {});
            QVERIFY(control->isWatched());
        }
        // The gone holder must not hear of the control's end (the sanitizer build would also see a stray call).
        QVERIFY(!control->isWatched());
        control.reset();
    }
};

// Runs the slots with a QCoreApplication, so no display is needed. The moc file is included below
// because a class with Q_OBJECT is defined in this source file.
QTEST_GUILESS_MAIN(TestFormState)
#include "test_form_state.moc"
