// Environment variables, mounts and pop-up rules: fixed item names, all
// attributes written, and the shared "Environment" element.
#include "ModelXml.h"
#include "model/Environment.h"
#include "runner/RunnerState.h"

using namespace Sprocklet;
using model_test::LoadElement;
using model_test::Narrow;
using model_test::PrintAs;

TEST(Environment, VariablesAndMountsShareOneElement) {
    const char* xml =
        "<Environment><Mount Source=\"/a\" Target=\"/b\"/><Variable Name=\"HOME\"/><variable Name=\"x\"/>"
        "<Mount Target=\"/d\"/><Popup Title=\"t\"/></Environment>";
    Ref<EnvironmentVariables> variables = EnvironmentVariables::Create(nullptr);
    Ref<Mounts> mounts = Mounts::Create(nullptr);
    ASSERT_TRUE(LoadElement(variables.Get(), xml));
    ASSERT_TRUE(LoadElement(mounts.Get(), xml));
    // Each list takes its own items from the shared element and passes over the others, the Popup
    // included. Item names are matched by case, unlike the root name of a Service: "variable" is
    // skipped, which leaves one variable.
    ASSERT_EQ(variables->GetCount(), 1u);
    ASSERT_EQ(mounts->GetCount(), 2u);
    EXPECT_EQ(Narrow(variables->ItemAt(0)->Name), "HOME");
    EXPECT_TRUE(variables->ItemAt(0)->Value.IsEmpty());
    EXPECT_EQ(variables->ItemAt(0)->GetOwner(), variables.Get());
    // The index counts mounts alone, so the second one is 1 whatever stands between them.
    EXPECT_EQ(Narrow(mounts->ItemAt(1)->Target), "/d");

    // Written back as a program writes them: variables first, then mounts.
    TiXmlDocument doc;
    TiXmlElement* env = XmlAddElement(&doc, "Environment");
    // Save appends to the element it is given and makes none of its own, so both lists end up in
    // one element, in the order of these two calls.
    variables->Save(env);
    mounts->Save(env);
    TiXmlPrinter printer;
    printer.SetIndent("");
    printer.SetLineBreak("");
    doc.Accept(&printer);
    EXPECT_STREQ(printer.CStr(),
                 "<Environment><Variable Name=\"HOME\" Value=\"\" /><Mount Source=\"/a\" Target=\"/b\" />"
                 "<Mount Source=\"\" Target=\"/d\" /></Environment>");
}

TEST(Environment, LoadEmptiesTheListFirst) {
    Ref<EnvironmentVariables> variables = new EnvironmentVariables();
    Ref<EnvironmentVariable> old = new EnvironmentVariable();
    // The object now has two holders, this list and the local reference, which is what the count
    // at the end relies on.
    variables->Add(old);
    ASSERT_TRUE(LoadElement(variables.Get(), "<Environment><Variable Name=\"A\" Value=\"1\"/></Environment>"));
    ASSERT_EQ(variables->GetCount(), 1u);
    EXPECT_EQ(Narrow(variables->ItemAt(0)->Value), "1");
    // Loading null reports failure but has emptied the list by then. A Definition differs: null
    // leaves its children as they were.
    EXPECT_FALSE(variables->Load(nullptr));
    EXPECT_EQ(variables->GetCount(), 0u);
    EXPECT_EQ(old->GetRefCount(), 1);  // released by the list
}

TEST(Environment, PopupAttributesInOrderAndChildElementsAccepted) {
    Ref<Popups> popups = Popups::Create(nullptr);
    ASSERT_TRUE(LoadElement(popups.Get(),
                            "<Responses><Popup Response=\"#IDOK\" Title=\"Error.*\"><Content>Retry?</Content>"
                            "</Popup><Popup/></Responses>"));
    ASSERT_EQ(popups->GetCount(), 2u);
    EXPECT_EQ(Narrow(popups->ItemAt(0)->Content), "Retry?");
    // A popup that was just loaded has an empty title expression, although its Title holds text.
    EXPECT_TRUE(RunnerState::TitleExpressionOf(*popups->ItemAt(0)).empty());
    // Title, Content and Response are written as attributes in this order, whatever order or form
    // they were read in.
    EXPECT_EQ(PrintAs(popups.Get(), "Responses"),
              "<Responses><Popup Title=\"Error.*\" Content=\"Retry?\" Response=\"#IDOK\" />"
              "<Popup Title=\"\" Content=\"\" Response=\"\" /></Responses>");
}

TEST(Environment, ListsAreCollections) {
    Ref<Mounts> mounts = new Mounts();
    EXPECT_EQ(mounts->GetCount(), 0u);
    Ref<ObjArray<Ref<Mount>>> items = mounts->GetItems();
    ASSERT_TRUE(items);
    EXPECT_EQ(mounts->GetItems().Get(), items.Get());  // created once
    Ref<Mount> a = new Mount(), b = new Mount();
    mounts->Add(a);
    mounts->SetAt(0, b);
    EXPECT_EQ(mounts->ItemAt(0), b);
    // Replacing an item releases the old one, which leaves the local reference as its one holder.
    EXPECT_EQ(a->GetRefCount(), 1);
    Ref<Mount> def = new Mount();
    // Given a default item, CreateItem hands back that same object instead of a new one.
    EXPECT_EQ(mounts->CreateItem("Mount", def), def);
    EXPECT_TRUE(mounts->IsKindOf("mounts"));
    // The temporary reference owns the object until the statement ends and then frees it.
    EXPECT_STREQ(Ref<EnvironmentVariable>(new EnvironmentVariable())->GetClassName(), "EnvironmentVariable");
}
