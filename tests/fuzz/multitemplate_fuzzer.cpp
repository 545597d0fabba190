// Decodes arbitrary bytes, by reference and by copy. What decodes must encode to a form that is stable.
#include <cstdlib>

#include "qz/multitemplate.h"
#include "tests/support/owned.h"

using Template = Owned<qz_template, qz_template_delete>;

static void require(bool condition)
{
    if (!condition)
        abort();
}

// Null when the template does not decode.
static Template reencode(const Template &source)
{
    qz_multitemplate *container;
    qz_template *encoded = nullptr;
    const qz_rc rc = qz_multitemplate_decode(source.get(), &container);
    require(rc == (container ? QZ_RC_OK : QZ_RC_INVALID_DATA));
    require(!container || qz_multitemplate_encode(container, &encoded) == QZ_RC_OK);
    qz_multitemplate_delete(container);
    require(qz_template_get_num_refs(source.get()) == 1);
    return Template(encoded);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const Template first =
        reencode(Template(qz_template_create_mr(QZ_TEMPLATE_TYPE_MULTITEMPLATE, data, size)));
    if (first) {
        const Template second = reencode(first);
        require(second && qz_template_is_copy(first.get(), second.get()));
    }
    return 0;
}
