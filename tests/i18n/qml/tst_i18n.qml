import QtQuick
import QtTest
import Pelu.I18n
import PeluI18nTest

TestCase {
    id: testCase
    name: "I18nSingleton"

    Text { id: accepted; text: I18n.desktopShell.accepted }
    Text { id: pending; property int waiting: 3; text: I18n.desktopShell.pendingCount({count: waiting}) }
    Text { id: rejected; text: I18n.desktopShell.rejected }
    Text { id: detailTitle; text: I18n.transferDetail.title }
    Text { id: receiveCompleted; text: I18n.records.receive.completed }
    Text { id: deleteText; text: I18n.common.delete }
    Text { id: localeTag; text: I18n.locale }

    function init() {
        pending.waiting = 3
    }

    function cleanup() {
        LocaleSwitch.select("en")
        tryCompare(localeTag, "text", "en")
    }

    function test_english_at_start() {
        compare(accepted.text, "Transfer accepted")
        compare(pending.text, "3 pending")
        compare(receiveCompleted.text, "Received")
        compare(deleteText.text, "Delete")
        compare(localeTag.text, "en")
    }

    function test_bindings_follow_language_change() {
        LocaleSwitch.select("de")
        tryCompare(accepted, "text", "Übertragung angenommen")
        compare(pending.text, "3 ausstehend")
        compare(localeTag.text, "de")
        // keys German lacks stay English
        compare(rejected.text, "Transfer rejected")
        compare(detailTitle.text, "Transfer details")
        compare(receiveCompleted.text, "Received")

        pending.waiting = 1234567
        compare(pending.text, "1234567 ausstehend")

        LocaleSwitch.select("en")
        tryCompare(accepted, "text", "Transfer accepted")
        compare(pending.text, "1234567 pending")
    }

    function test_bundled_languages_data() {
        return [
            { tag: "fr", accepted: "Transfert accepté", pending: "3 en attente", rejected: "Transfert refusé",
              completed: "Reçu", deleteText: "Supprimer", pendingMany: "1234567 en attente" },
            { tag: "pt-BR", accepted: "Transferência aceita", pending: "3 pendentes",
              rejected: "Transferência recusada", completed: "Recebido", deleteText: "Excluir",
              pendingMany: "1234567 pendentes" },
        ]
    }

    function test_bundled_languages(data) {
        LocaleSwitch.select(data.tag)
        tryCompare(localeTag, "text", data.tag)
        compare(accepted.text, data.accepted)
        compare(pending.text, data.pending)
        compare(rejected.text, data.rejected)
        compare(receiveCompleted.text, data.completed)
        compare(deleteText.text, data.deleteText)
        // the detail section is one of the keys these languages lack
        compare(detailTitle.text, "Transfer details")

        pending.waiting = 1234567
        compare(pending.text, data.pendingMany)

        LocaleSwitch.select("en")
        tryCompare(accepted, "text", "Transfer accepted")
        compare(pending.text, "1234567 pending")
    }

    function test_arguments_are_inserted_literally() {
        compare(I18n.desktopTransfer.sentItemsTo({count: 2, name: "{count} %1"}), "Sent 2 item(s) to {count} %1")
        compare(I18n.home.clipboardCharCount({firstLine: "Hi", count: 5}), "Hi \u00B7 5 chars")
    }
}
