/* The layout of qveps.h's records as a C compiler makes it, one line a
 * record ("qveps_info 96") and one a field ("qveps_info.width 12 4"), for
 * the Python module's test that its ctypes copies agree field by field. */
#include <stddef.h>
#include <stdio.h>

#include "qveps.h"

#define RECORD(type) printf("%s %zu\n", #type, sizeof(struct type))
#define FIELD(type, field) \
  printf("%s.%s %zu %zu\n", #type, #field, offsetof(struct type, field), sizeof(((struct type*)0)->field))

int main(void) {
  RECORD(qveps_info);
  FIELD(qveps_info, format);
  FIELD(qveps_info, format_name);
  FIELD(qveps_info, width);
  FIELD(qveps_info, height);
  FIELD(qveps_info, bits_per_pixel);
  FIELD(qveps_info, color_model);
  FIELD(qveps_info, image_size);
  FIELD(qveps_info, compression);
  FIELD(qveps_info, has_bounding_box);
  FIELD(qveps_info, bounding_box);
  FIELD(qveps_info, has_resolution);
  FIELD(qveps_info, resolution);
  FIELD(qveps_info, described_from);
  FIELD(qveps_info, previews);
  RECORD(qveps_document);
  FIELD(qveps_document, size);
  FIELD(qveps_document, creator);
  FIELD(qveps_document, title);
  FIELD(qveps_document, creation_date);
  FIELD(qveps_document, for_whom);
  FIELD(qveps_document, language_level);
  FIELD(qveps_document, pages);
  FIELD(qveps_document, document_data);
  FIELD(qveps_document, source_color_model);
  FIELD(qveps_document, page_count);
  FIELD(qveps_document, page);
  RECORD(qveps_eps_options);
  FIELD(qveps_eps_options, size);
  FIELD(qveps_eps_options, level);
  FIELD(qveps_eps_options, preview);
  FIELD(qveps_eps_options, x_density);
  FIELD(qveps_eps_options, y_density);
  FIELD(qveps_eps_options, background);
  FIELD(qveps_eps_options, title);
  FIELD(qveps_eps_options, jpeg);
  FIELD(qveps_eps_options, jpeg_size);
  FIELD(qveps_eps_options, preview_depth);
  RECORD(qveps_option_info);
  FIELD(qveps_option_info, size);
  FIELD(qveps_option_info, name);
  FIELD(qveps_option_info, short_name);
  FIELD(qveps_option_info, value);
  FIELD(qveps_option_info, help);
  FIELD(qveps_option_info, program);
  FIELD(qveps_option_info, phrase);
  FIELD(qveps_option_info, default_value);
  RECORD(qveps_format_info);
  FIELD(qveps_format_info, size);
  FIELD(qveps_format_info, label);
  FIELD(qveps_format_info, names);
  FIELD(qveps_format_info, extensions);
  FIELD(qveps_format_info, roles);
  RECORD(qveps_result);
  FIELD(qveps_result, size);
  FIELD(qveps_result, width);
  FIELD(qveps_result, height);
  FIELD(qveps_result, kind);
  return 0;
}
