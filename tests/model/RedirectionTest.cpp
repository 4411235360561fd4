// Redirection: the three optional streams, output lists by exact element
// names, file outputs with their rotation rules, and the empty input.
#include "ModelXml.h"
#include "model/Redirection.h"

using namespace Sprocklet;
using model_test::Load;
using model_test::Narrow;
using model_test::Print;

TEST(Redirection, OnlyStandardError) {
    Ref<Redirection> r = Load<Redirection>("<Redirection><StandardError><File Path=\"/tmp/e.log\"/>"
                                           "</StandardError></Redirection>");
    ASSERT_TRUE(r);
    // A stream without an element stays null. It does not become an empty list, so callers must
    // test the reference before they use it.
    EXPECT_FALSE(r->StandardOutput);
    EXPECT_FALSE(r->StandardInput);
    ASSERT_TRUE(r->StandardError);
    // Ownership follows the nesting: the redirection owns the stream, and the stream owns the file
    // output checked below.
    EXPECT_EQ(r->StandardError->GetOwner(), r.Get());
    ASSERT_EQ(r->StandardError->GetCount(), 1u);
    auto file = Ref<Output::File>::CastFrom(r->StandardError->ItemAt(0));
    ASSERT_TRUE(file);
    EXPECT_EQ(Narrow(file->Path), "/tmp/e.log");
    EXPECT_FALSE(file->Append);
    EXPECT_FALSE(file->GetRotation());
    EXPECT_EQ(file->GetOwner(), r->StandardError.Get());
    // Append was missing from the input but is written with its default of false. The rotation is
    // null, so no "RotateOn" element appears.
    EXPECT_EQ(Print(r.Get()),
              "<Redirection><StandardError><File Path=\"/tmp/e.log\" Append=\"false\" /></StandardError>"
              "</Redirection>");
}

TEST(Redirection, OutputsByExactNameInDocumentOrder) {
    Ref<Redirection> r = Load<Redirection>(
        "<Redirection><StandardOutput><File Path=\"a\" Append=\"TRUE\"/><Pipe/><network/>"
        "<Network Address=\"127.0.0.1\"/></StandardOutput></Redirection>");
    ASSERT_TRUE(r);
    ASSERT_TRUE(r->StandardOutput);
    // Four child elements are given and two are kept. "Pipe" and the lower-case "network" are
    // dropped without failing the load, so the real "Network" moves up to index 1.
    ASSERT_EQ(r->StandardOutput->GetCount(), 2u);
    EXPECT_STREQ(r->StandardOutput->ItemAt(0)->GetClassName(), "File");
    auto net = Ref<Output::Network>::CastFrom(r->StandardOutput->ItemAt(1));
    ASSERT_TRUE(net);
    // A missing port reads as 0, and the text printed below writes that 0 out.
    EXPECT_EQ(net->Port, 0u);
    EXPECT_EQ(Narrow(net->Address), "127.0.0.1");
    EXPECT_EQ(Narrow(net->GetOutputType()), "Network");
    EXPECT_TRUE(net->IsKindOf("AbstractOutput"));
    // Values are more lenient than names: "TRUE" was accepted for Append and comes back as "true".
    EXPECT_EQ(Print(r.Get()),
              "<Redirection><StandardOutput><File Path=\"a\" Append=\"true\" />"
              "<Network Address=\"127.0.0.1\" Port=\"0\" /></StandardOutput></Redirection>");
}

TEST(Redirection, RotationRulesWithDefaults) {
    Ref<Redirection> r = Load<Redirection>(
        "<Redirection><StandardOutput><File Path=\"out\"><RotateOn><Size/><Date/><size/>"
        "<Size MaxSize=\"4096\" Compress=\"no\"/><Date Format=\"%H\"/></RotateOn></File></StandardOutput>"
        "</Redirection>");
    ASSERT_TRUE(r);
    auto file = Ref<Output::File>::CastFrom(r->StandardOutput->ItemAt(0));
    ASSERT_TRUE(file);
    Ref<Output::File::Rotation> rules = file->GetRotation();
    ASSERT_TRUE(rules);
    EXPECT_EQ(rules->GetOwner(), file.Get());
    // Five rules are given, but the lower-case "size" is skipped. Index 2 is therefore the second
    // "Size", the one with its own limit of 4096.
    ASSERT_EQ(rules->GetCount(), 4u);
    auto size = Ref<Output::File::Rotation::Size>::CastFrom(rules->ItemAt(0));
    auto date = Ref<Output::File::Rotation::Date>::CastFrom(rules->ItemAt(1));
    auto small = Ref<Output::File::Rotation::Size>::CastFrom(rules->ItemAt(2));
    // The casts give empty references on a class mismatch, so they are checked together before the
    // fields are read.
    ASSERT_TRUE(size && date && small);
    // The first "Size" has no attributes and shows the defaults: 1048576, which is 1024 * 1024,
    // with compression on.
    EXPECT_EQ(size->MaxSize, 1048576u);
    EXPECT_TRUE(size->Compress);
    EXPECT_EQ(Narrow(date->Format), "%Y-%m-%d");
    EXPECT_TRUE(date->Compress);
    EXPECT_EQ(small->MaxSize, 4096u);
    EXPECT_FALSE(small->Compress);
    EXPECT_EQ(rules->ItemAt(0)->GetOwner(), rules.Get());
    const char* printed =
        "<Redirection><StandardOutput><File Path=\"out\" Append=\"false\"><RotateOn>"
        "<Size MaxSize=\"1048576\" Compress=\"true\" /><Date Format=\"%Y-%m-%d\" Compress=\"true\" />"
        "<Size MaxSize=\"4096\" Compress=\"false\" /><Date Format=\"%H\" Compress=\"true\" />"
        "</RotateOn></File></StandardOutput></Redirection>";
    // The last rule, the date with format "%H", is checked only through this text.
    EXPECT_EQ(Print(r.Get()), printed);
    // Loading the printed text and printing it again must change nothing. This shows that the
    // defaults, once written out, read back as the same values.
    Ref<Redirection> again = Load<Redirection>(printed);
    ASSERT_TRUE(again);
    EXPECT_EQ(Print(again.Get()), printed);
}

TEST(Redirection, StandardInputIsWrittenEmpty) {
    Ref<Redirection> r = Load<Redirection>(
        "<Redirection><StandardInput><File Path=\"x\"/>text</StandardInput></Redirection>");
    ASSERT_TRUE(r);
    ASSERT_TRUE(r->StandardInput);
    // The "File" child and the text are both ignored when the stream is read, so the object exists
    // but has no input. For that reason only an empty element is printed below.
    EXPECT_FALSE(r->StandardInput->Input);
    EXPECT_STREQ(r->StandardInput->GetClassName(), "StdOut");
    EXPECT_TRUE(r->StandardInput->IsKindOf("BaseInput"));
    EXPECT_EQ(Print(r.Get()), "<Redirection><StandardInput /></Redirection>");
}

TEST(Redirection, MissingElementKeepsHeldStream) {
    Ref<Redirection> r = new Redirection();
    Ref<StdOut> held = StdOut::Create(r.Get());
    // Setting the stream by hand first gives the load something it could wrongly drop.
    r->SetStandardOutput(held);
    ASSERT_TRUE(model_test::LoadElement(r.Get(), "<Redirection/>"));
    // The same object must still be there, not an equal one: a stream is replaced or created only
    // when its element is present.
    EXPECT_EQ(r->GetStandardOutput(), held);
    EXPECT_FALSE(r->GetStandardError());
    // Loading from a null element reports failure through the result.
    EXPECT_FALSE(r->Load(nullptr));
    EXPECT_TRUE(r->IsKindOf("Redirection"));
    EXPECT_TRUE(r->IsKindOf("SerializableObject"));
}

TEST(Redirection, OutputListsAreCollections) {
    // An output list can be made without an owner.
    Ref<StdErr> err = StdErr::Create(nullptr);
    EXPECT_TRUE(err->IsKindOf("BaseOutput"));
    EXPECT_STREQ(err->GetClassName(), "StdErr");
    Ref<AbstractOutput> def = new Output::Network();
    // The default passed in comes back unchanged even though "File" is the name of a known output.
    // CreateItem on this list therefore does not pick a class by name.
    EXPECT_EQ(err->CreateItem("File", def), def);
    err->Add(new Output::File());
    err->Add(def);
    // The list returned by GetItems has the same two entries that were added through the stream.
    EXPECT_EQ(err->GetItems()->GetCount(), 2u);
    err->RemoveAll();
    EXPECT_EQ(err->GetCount(), 0u);
    // A fresh file output: no open file, nothing set.
    Ref<Output::File> file = new Output::File();
    // The path is empty, not null, and the rotation is a null reference, so a new file output has
    // no rotation rules.
    EXPECT_TRUE(file->Path.IsEmpty());
    EXPECT_FALSE(file->Append);
    EXPECT_FALSE(file->RotateOn);
}
