#pragma once

// The kinds that call HTTP services: a general request, a JSON API query built from a body
// template, a model call to one of three named model APIs, and a model call to any
// OpenAI-compatible endpoint.

#include <memory>

#include "brelk/nodes/catalogue_node.hpp"
#include "brelk/nodes/services.hpp"

namespace brelk::nodes {

class HttpRequestNode final : public CatalogueNode {
  public:
    explicit HttpRequestNode(std::shared_ptr<IHttpClient> httpClient);

  private:
    std::shared_ptr<IHttpClient> http_client_;
};

class ApiQueryNode final : public CatalogueNode {
  public:
    ApiQueryNode(std::shared_ptr<IHttpClient> httpClient,
                 std::shared_ptr<ISecretResolver> secretResolver);

  private:
    std::shared_ptr<IHttpClient> http_client_;
    std::shared_ptr<ISecretResolver> secret_resolver_;
};

class LlmNode final : public CatalogueNode {
  public:
    LlmNode(std::shared_ptr<IModelClient> modelClient,
            std::shared_ptr<ISecretResolver> secretResolver);

  private:
    std::shared_ptr<IModelClient> model_client_;
    std::shared_ptr<ISecretResolver> secret_resolver_;
};

class CustomLlmNode final : public CatalogueNode {
  public:
    CustomLlmNode(std::shared_ptr<IModelClient> modelClient,
                  std::shared_ptr<ISecretResolver> secretResolver);

  private:
    std::shared_ptr<IModelClient> model_client_;
    std::shared_ptr<ISecretResolver> secret_resolver_;
};

}  // namespace brelk::nodes
